// Interrupts of long computations.
//
// The core asks, every so often, whether the user wants it to stop: the host
// installs the question at load (in R: a check for a pending interrupt that
// returns instead of jumping); standalone there is none and nothing stops.
// A yes throws kelm_interrupt, which the host guard turns into the message
// "interrupted" after every C++ destructor on the way has run.  Only the
// thread that installed the question asks it; other threads never do.
#ifndef VEMO_MATRIX_INTERRUPT_H
#define VEMO_MATRIX_INTERRUPT_H

typedef bool (*kelm_interrupt_query)();

struct kelm_interrupt {};

// Installs q (nullptr: none) for the calling thread.
void kelm_set_interrupt_query(kelm_interrupt_query q);

// Called in the loops of long computations; asks the host once in every
// kelm_poll_period calls, so a call costs a counter step in between.
void kelm_poll();
enum { kelm_poll_period = 256 };

// Asks at once: for loops whose every step is a pass over the data.
void kelm_poll_now();

#endif
