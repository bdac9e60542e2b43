// Every modal dialog the program opens goes through this interface, so tests can answer them.
// Texts are shown as plain text: some come from the network and must never be read as markup.
#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace vh {

inline const QString kAppTitle = QStringLiteral("Vesk Holvane");

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A modal box titled kAppTitle with the single button "OK".
  virtual void Message(QWidget* parent, const QString& text) = 0;
  // A modal input box with a masked field of up to 255 characters; nullopt for "Cancel".
  virtual std::optional<QString> AskPassword(QWidget* parent, const QString& caption,
                                             const QString& prompt) = 0;
  // A folder chooser that returns one existing folder's full path, or nullopt when cancelled.
  virtual std::optional<QString> ChooseFolder(QWidget* parent, const QString& text) = 0;
};

// The dialogs in force: the real ones unless a test has installed its own.
Dialogs& CurrentDialogs();
// Returns the previous one; nullptr restores the real dialogs. Not owned.
Dialogs* SetDialogs(Dialogs* dialogs);

}  // namespace vh
