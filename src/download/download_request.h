#pragma once

#include <string>

// A download that an accepted request asks for.
struct DownloadRequest {
    std::string url;     // an http or https address, as received
    std::string quality; // the height in pixel rows: every "p" removed, digits only
};
