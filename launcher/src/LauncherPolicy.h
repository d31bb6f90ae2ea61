#pragma once

#include <optional>
#include <string>
#include <string_view>

inline constexpr const char *kDefaultPolicyPath = "/etc/norvik-tessel/launcher.conf";

// The value of "allowPreLogonAccess=": a plain decimal that fits 32 bits.
// Anything else (sign, hex, blanks, fraction, too big, empty) is not a value.
std::optional<unsigned long> parsePolicyNumber(std::string_view text);

// Whether the machine policy allows the copy on the login screen. A file that
// is missing, unreadable or without the key gives false; one that is not
// root-owned or that group or others may write gives false with a log line,
// since whoever can write it could switch the login-screen copy on.
bool readPreLogonPolicy(const std::string &path);
