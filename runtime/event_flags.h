// Event flags of the console kernel: 64-bit patterns on which threads wait for all or any of a set of bits.
#pragma once

// Prints every flag that has waiting threads, with its waiters, on standard error.
void runtime_eventflag_dump();
