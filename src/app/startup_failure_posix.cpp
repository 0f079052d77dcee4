#include "app/startup_failure.h"

#include <iostream>

void report_startup_failure(const std::string& text, int&, char**)
{
    std::cerr << "Plumtide+ cannot start: " << text << std::endl;
}
