// Device description files: one JSON object per model (this folder's *.json
// are the ones shipped, compiled into the program and installed under
// share/pmbusmon/devices/; --device-file adds a user's own). Their form is
// docs/device.schema.json; anything else in a file is refused by name.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "registers/DeviceDescription.h"

// The description a file's text holds, or nothing with `error` saying why
// ("line 3: ..." where the JSON itself is broken).
std::optional<DeviceDescription> ParseDeviceDescription(std::string_view text, std::string& error);

// The descriptions shipped with the program, in the order of their models'
// names.
std::vector<DeviceDescription> ShippedDescriptions();

// The shipped files' names and texts, as compiled in.
struct ShippedFile {
  std::string_view name;  // "isl69260.json"
  std::string_view text;
};
std::vector<ShippedFile> ShippedDeviceFiles();

// The catalogue as a table for people (--models): each model, its pages,
// what recognises it, its title.
void PrintModels(const std::vector<DeviceDescription>& catalogue, std::ostream& out);

// The catalogue a session chooses from: the user's files in the order given
// (a model of the same name as a shipped one takes its place), then the
// shipped ones. Nothing, with `error` naming the file, when a file cannot be
// read or is no description.
std::shared_ptr<const std::vector<DeviceDescription>> LoadCatalogue(const std::vector<std::string>& userFiles,
                                                                    std::string& error);
