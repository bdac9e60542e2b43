// The settings dialog: the game folder and the nickname. Its two edit boxes are where the two
// settings live while the program runs.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vh {

class TForm1;

class TForm2 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm2(TForm1* form1, QWidget* parent = nullptr);

  TForm1* Form1;

  QLabel* Label1;
  QLineEdit* Pasta;
  QPushButton* Button1;
  QPushButton* Button2;
  QLabel* Label2;
  QLineEdit* Nick;

  void Button1Click();  // "Procurar"
  void Button2Click();  // "OK"
  void NickChange();

 protected:
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void reject() override;
};

}  // namespace vh
