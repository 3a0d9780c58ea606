// Process-wide runtime state and the ways the process ends.
#pragma once

// Ends start-up on bad input: "ERROR: <message>" on standard error, exit code 1.
[[noreturn]] void fail(const char* message);
