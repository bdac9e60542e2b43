// Start-up, shutdown and the menu.
#include <QFrame>

#include "app/form1.h"

namespace vh {

void TForm1::FormActivate() {
  ShowLobby(false);
  Panel1->move(0, 0);
}

bool TForm1::FormCloseQuery() { return true; }
void TForm1::Configurar1Click() {}
void TForm1::Sair1Click() { close(); }
void TForm1::Sobre1Click() {}

}  // namespace vh
