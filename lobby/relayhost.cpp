/*
 * Holds one TurnClient allocation for a hosted lobby and hands on the connections that arrive at
 * it. Start leads to Allocate, and the client's callbacks carry the rest: allocated, then
 * permitted, which makes the host ready, then a call for each peer. A failure goes to Failed,
 * which names the trouble and, unless credentials were refused, arms the timer that runs Allocate
 * again. Stop clears started_, which ends that loop.
 */
#include "lobby/relayhost.h"

#include <QTcpSocket>
#include <algorithm>

#include "base/ipv4.h"
#include "base/text.h"

namespace vh {

std::string RelayServerAddress::Name() const {
  return address.toString().toStdString() + ":" + std::to_string(port);
}

std::string DescribeTrouble(RelayTrouble trouble, const std::string& server,
                            std::optional<std::chrono::seconds> retryIn) {
  std::string line = "Servidor de retransmissão " + server + ": ";
  switch (trouble) {
    case RelayTrouble::kUnreachable:
      line += "não respondeu";
      break;
    case RelayTrouble::kCredentials:
      line += "recusou o usuário ou a senha ([Rede] Usuario e Senha no ruzazezu.ini)";
      break;
    case RelayTrouble::kQuota:
      line += "sem vaga (o limite de alocações do servidor foi atingido)";
      break;
    case RelayTrouble::kRefused:
      line += "recusou o pedido";
      break;
    case RelayTrouble::kLost:
      line += "a ligação com ele caiu, e quem entrou por ele saiu do lobby";
      break;
  }
  line += retryIn ? "; tentando de novo em " + std::to_string(retryIn->count()) + " s."
                  : "; ninguém de fora entra por ele.";
  return W(line);
}

std::string DescribeReturn(const std::string& server, const stun::Address& relayed) {
  return W("Servidor de retransmissão " + server + ": de novo no ar; os outros entram por " +
           stun::ToString(relayed) + ".");
}

RelayHost::RelayHost(RelayServerAddress server, QObject* parent)
    : QObject(parent), server_(std::move(server)) {
  retry_.setSingleShot(true);
  connect(&retry_, &QTimer::timeout, this, &RelayHost::Allocate);
}

RelayHost::~RelayHost() {
  Stop();
}

void RelayHost::Start() {
  // Refused credentials leave started_ set with no timer running, so a new attempt then needs Stop
  // before Start.
  if (started_) return;
  started_ = true;
  nextRetry_ = firstRetry;
  Allocate();
}

void RelayHost::Stop() {
  started_ = false;
  ready_ = false;
  retry_.stop();
  if (client_) {
    client_->Close();
    client_->deleteLater();
  }
}

void RelayHost::Allocate() {
  if (!started_) return;
  if (client_) client_->deleteLater();
  auto* client = new TurnClient(server_.address, server_.port, server_.credentials, this);
  client_ = client;
  client->timeout = timeout;
  client->onAllocated = [this, client] {
    // Every other program of this server comes from the server's relay address, the one this
    // allocation has too.
    relayed_ = client->relayed();
    mapped_ = client->mapped();
    client->Permit(relayed_.ip);
  };
  client->onPermitted = [this] {
    // The pause and the told trouble are reset here, not in onAllocated: an allocation whose
    // permission fails still counts as part of the same outage.
    ready_ = true;
    told_.reset();
    nextRetry_ = firstRetry;
    if (onReady) onReady();
  };
  client->onFailed = [this](const std::string& reason) { Failed(reason); };
  client->onPeer = [this](QTcpSocket* connection, const stun::Address& peer) {
    // Only the IP is compared, as another allocation of the same server differs from this one by
    // its port.
    const bool throughServer = peer.ip == relayed_.ip;
    if (onPlayer) {
      onPlayer(connection, DottedIPv4(peer.ip), throughServer);
    } else {
      connection->deleteLater();
    }
  };
  client->onPeerFailed = [this](const std::string& reason) { Log(reason); };
  client->Allocate();
}

void RelayHost::Failed(const std::string& reason) {
  Log(reason);
  // A refusal code outranks ready_: an allocation that ends with 486 is told as kQuota, not kLost.
  // Without a code, ready_ tells a loss from a server that never answered, so it is cleared only
  // after this choice.
  const int code = client_ ? client_->refusal() : 0;
  RelayTrouble trouble = RelayTrouble::kUnreachable;
  if (code == 401 || code == 441) {
    trouble = RelayTrouble::kCredentials;
  } else if (code == 486 || code == 508) {
    trouble = RelayTrouble::kQuota;
  } else if (code != 0) {
    trouble = RelayTrouble::kRefused;
  } else if (ready_) {
    trouble = RelayTrouble::kLost;
  }
  ready_ = false;
  std::optional<std::chrono::seconds> retryIn;
  if (trouble != RelayTrouble::kCredentials) {
    // Taken before the doubling, so the line names the pause that starts now: by default 5, 10,
    // 20, 40, then 60 s, as 80 is cut to kLongestRetry.
    retryIn = std::chrono::duration_cast<std::chrono::seconds>(nextRetry_);
    retry_.start(nextRetry_);
    nextRetry_ = std::min(nextRetry_ * 2, kLongestRetry);
  }
  // Once per outage: the same trouble again is not told, nor a server still away after a loss.
  if (told_ && (*told_ == trouble || trouble == RelayTrouble::kUnreachable)) return;
  // kLost followed by kUnreachable stays one line; kLost followed by kQuota makes two.
  told_ = trouble;
  if (onTrouble) onTrouble(trouble, retryIn);
}

void RelayHost::Log(const std::string& reason) {
  if (logFailure) logFailure(reason);
}

}  // namespace vh
