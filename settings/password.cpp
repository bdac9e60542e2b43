/*
 * Makes and checks salted password digests kept as one line of text with four fields parted by
 * '$'. Hashing draws a new salt and writes the iteration count beside it; checking reads both
 * back, derives a digest from the answer in the same way and compares the two. The stored text
 * comes from the settings file, so each field is checked before the derivation runs.
 */
#include "settings/password.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <array>
#include <charconv>

namespace vh {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr int kMaxIterations = 100000000;  // a larger count would hang the dialog
constexpr int kSaltBytes = 16;
constexpr int kDigestBytes = 32;

QByteArray Bytes(std::string_view s) {
  return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

QByteArray Derive(std::string_view password, const QByteArray& salt, int iterations) {
  return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, Bytes(password), salt,
                                            iterations, kDigestBytes);
}

bool SameBytes(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size()) return false;
  // Gathers the differing bits of every byte pair instead of returning at the first mismatch; one
  // unequal pair leaves it nonzero.
  unsigned char difference = 0;
  for (qsizetype i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

// Strict decoding: a character outside the alphabet gives nullopt instead of being skipped.
std::optional<QByteArray> FromBase64(const QByteArray& text) {
  auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

}  // namespace

std::string HashPassword(std::string_view password, int iterations) {
  // Four 32-bit words make up the 16 salt bytes, as the generator fills whole words.
  std::array<quint32, kSaltBytes / 4> words{};
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  const QByteArray salt(reinterpret_cast<const char*>(words.data()), kSaltBytes);
  const QByteArray digest = Derive(password, salt, iterations);
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" +
         salt.toBase64().toStdString() + "$" + digest.toBase64().toStdString();
}

bool PasswordMatches(std::string_view stored, std::string_view answer) {
  // Base64 has no '$', so a well-formed text splits into exactly four parts; an empty one gives a
  // single part and is refused.
  const QList<QByteArray> parts = Bytes(stored).split('$');
  if (parts.size() != 4 || parts[0] != Bytes(kScheme)) return false;
  int iterations = 0;
  const auto [end, error] =
      std::from_chars(parts[1].constData(), parts[1].constData() + parts[1].size(), iterations);
  // The number must fill the whole field: "200000x" stops at the 'x' and fails, and a count too
  // large for int reports an error.
  if (error != std::errc() || end != parts[1].constData() + parts[1].size() ||
      iterations < kMinPasswordIterations || iterations > kMaxIterations) {
    return false;
  }
  const auto salt = FromBase64(parts[2]);
  const auto digest = FromBase64(parts[3]);
  if (!salt || !digest || salt->isEmpty() || digest->size() != kDigestBytes) return false;
  return SameBytes(Derive(answer, *salt, iterations), *digest);
}

std::string StoredPasswordHash(const SettingsFile& file) {
  const auto text = file.Load();
  return text ? ini::GetValue(*text, kPasswordSection, kPasswordKey) : std::string();
}

}  // namespace vh
