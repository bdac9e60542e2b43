/*
 * Counts as started from construction, since sockets here need no setup.
 */
#include "platform/netsession.h"

namespace vh {

NetworkSession::NetworkSession() : started_(true) {}
NetworkSession::~NetworkSession() = default;

}  // namespace vh
