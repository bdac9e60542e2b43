// The client's side of the lobby and the program-wide error handler.
#include "app/form1.h"
#include "lobby/transport.h"

namespace vh {

void TForm1::BOTJOINClick() {}
void TForm1::ClientSocket1Connect() {}
void TForm1::ClientSocket1Read() {}
void TForm1::HandleHostFrame(std::string_view frame) {}
void TForm1::ClientSocket1Disconnect() {}
void TForm1::ApplicationEvents1Exception(const std::string& error) {}

}  // namespace vh
