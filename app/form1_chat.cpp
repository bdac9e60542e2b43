// The chat input box and its commands.
#include "app/form1.h"

namespace vh {

void TForm1::MensagemKeyUp(int key) {
  if (key == 13) Button1Click();
}
void TForm1::Button1Click() {}

}  // namespace vh
