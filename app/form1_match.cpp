// Match options, game launch and the return to the lobby.
#include "app/form1.h"

namespace vh {

void TForm1::RefreshMapList() {}
void TForm1::Button2Click() {}
void TForm1::MonstrosClick() {}
void TForm1::MapasClick() {}
void TForm1::SpeedButton1Click() {}
void TForm1::GameStartedByHost() {}
void TForm1::LaunchGame() {}
void TForm1::WriteNetConfig() {}
std::string TForm1::BuildGameArguments() const { return {}; }
void TForm1::CloseGameWindows() {}
void TForm1::VOLTARClick() {}

}  // namespace vh
