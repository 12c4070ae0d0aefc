// A loopback port that refuses every connection for the rest of the test
// program, for tests of an unreachable server.
//
// The port is bound (without address reuse) and never listens, and the socket
// stays open until the program ends: a connection to it is refused at once,
// and no other socket, of this process or of the tests running beside it, can
// be given the port meanwhile. (A port that was merely closed again can be
// handed to the next server that asks for one.) Thread-safe; aborts the test
// program when no port can be had.
#pragma once

#include <cstdint>

namespace msp::testing {

std::uint16_t refused_port();

}  // namespace msp::testing
