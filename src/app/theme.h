#pragma once

// Switches the whole application to a dark appearance.
void set_dark_appearance();

// Gives the whole application its dark-blue accent colours.
void set_dark_blue_theme();
