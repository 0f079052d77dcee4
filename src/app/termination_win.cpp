#include "app/termination.h"

// A windowed program gets no console signals; a logout closes its windows as it closes any other.
void close_on_termination_request(QWidget*) {}
