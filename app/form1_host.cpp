// The host's side of the lobby.
#include "app/form1.h"
#include "lobby/transport.h"

namespace vh {

void TForm1::BOTHOSTClick() {}
void TForm1::ServerSocket1Listen() {}
void TForm1::ServerSocket1ClientConnect(Connection* socket) {}
void TForm1::ServerSocket1ClientRead(Connection* socket) {}
void TForm1::HandleClientFrame(std::string_view frame, const std::string& address,
                               Connection* socket) {}
void TForm1::ServerSocket1ClientError(Connection* socket) {}

}  // namespace vh
