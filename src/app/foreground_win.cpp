#include "app/foreground.h"

#include <windows.h>

void allow_another_to_come_forward()
{
    AllowSetForegroundWindow(ASFW_ANY);
}
