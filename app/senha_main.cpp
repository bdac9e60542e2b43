// vesk-holvane-senha: sets the password that lets a player keep a reserved nickname. It asks for
// the new password twice without showing it and keeps only its salted digest in the settings
// file of the program beside it.
#include <QCoreApplication>
#include <QString>
#include <iostream>
#include <string>

#include "base/text.h"
#include "platform/console.h"
#include "settings/password.h"
#include "settings/programsettings.h"

namespace {

int Fail(const std::string& why) {
  std::cerr << why << "\n";
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const auto first = vh::ReadSecretLine("Nova senha: ");
  if (!first) return Fail("Nenhuma senha foi digitada.");
  if (first->empty()) return Fail("A senha não pode ser vazia. Nada foi gravado.");
  const auto second = vh::ReadSecretLine("Repita a nova senha: ");
  if (!second || *second != *first) return Fail("As senhas não conferem. Nada foi gravado.");

  // The program compares the Windows-1252 text of the answer; a character that code page lacks
  // could never be typed back the same way.
  const std::string password = vh::Cp1252FromUtf8(*first);
  if (vh::Utf8FromCp1252(password) != *first) {
    return Fail("A senha tem caracteres que o programa não aceita. Nada foi gravado.");
  }
  if (password.size() > vh::kMaxPasswordLength) {
    return Fail("A senha passa de 255 caracteres. Nada foi gravado.");
  }

  const vh::SettingsFile file = vh::ProgramSettingsFile();
  const std::string shown =
      QString::fromStdU16String(file.path().u16string()).toLocal8Bit().toStdString();
  if (const auto error =
          file.Store({{std::string(vh::kPasswordSection), std::string(vh::kPasswordKey),
                       vh::HashPassword(password)}})) {
    return Fail("Não foi possível gravar " + shown + ": " + *error);
  }
  std::cout << "Senha gravada em " << shown << "\n";
  return 0;
}
