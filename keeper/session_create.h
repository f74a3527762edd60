// Creating a session: the socket file is made complete and moved into
// place, then the daemon is forked and the creating client waits until it
// serves.
#pragma once

namespace vostra {

struct Session;

// True when a session serves at the path (the caller connects), false after
// a message was printed.
bool createSession(Session& session);

}  // namespace vostra
