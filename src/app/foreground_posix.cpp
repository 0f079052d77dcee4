#include "app/foreground.h"

void allow_another_to_come_forward() {}
