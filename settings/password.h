// The password that lets a player keep a reserved nickname. It is never kept in the clear: the
// settings file holds a salted PBKDF2-HMAC-SHA256 digest of it, in a section of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/settingsfile.h"

namespace vh {

inline constexpr std::string_view kPasswordSection = "Senha";
inline constexpr std::string_view kPasswordKey = "Hash";
// Digests with fewer rounds are not accepted: they would be too cheap to guess.
inline constexpr int kMinPasswordIterations = 100000;
// A check costs a fraction of a second: the dialog waits for it after the answer.
inline constexpr int kPasswordIterations = 200000;
// What the dialog's answer field takes.
inline constexpr std::size_t kMaxPasswordLength = 255;

// "pbkdf2-sha256$<iterations>$<salt>$<digest>", both in Base64; the salt is random.
std::string HashPassword(std::string_view password, int iterations = kPasswordIterations);

// Whether `answer` is the password that `stored` was made from. False for an empty or malformed
// `stored`: while no password is configured, no answer is right. The digests are compared in time
// that does not depend on where they differ.
bool PasswordMatches(std::string_view stored, std::string_view answer);

// The stored digest of the settings file, empty when none.
std::string StoredPasswordHash(const SettingsFile& file);

}  // namespace vh
