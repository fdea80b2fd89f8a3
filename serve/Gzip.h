// gzip (RFC 1952) of a response body, with zlib.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The gzip stream of `data`; nullopt when zlib fails.
std::optional<std::string> Gzip(std::string_view data);
