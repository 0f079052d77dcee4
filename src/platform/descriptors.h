#pragma once

// Raises the soft limit of open descriptors to the hard limit, so that the window, the engines' pipes and
// the server keep room however many clients connect. Does nothing where there is no such limit.
void raise_descriptor_limit();
