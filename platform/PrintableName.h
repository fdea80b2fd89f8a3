// Names the system hands out (device links, driver and adapter names, the
// registry's port names) can come from a USB device's strings: shown on a
// terminal, they must not act as control sequences.
#pragma once

#include <string>
#include <string_view>

// `text` with printable ASCII as it is and every other byte as \xHH.
std::string PrintableName(std::string_view text);
