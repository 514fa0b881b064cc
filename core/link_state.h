// What the link to the PC is doing, as the shared state holds it: a front end shows it beside
// the serial line.
#pragma once

enum class remote_link { off, waiting_for_connection, connected, counting };
