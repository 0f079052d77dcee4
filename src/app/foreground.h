#pragma once

// Lets another program's window come in front of this one's: Windows lets only the program in front bring a
// window forward, and the program the user just started is in front. Nothing elsewhere.
void allow_another_to_come_forward();
