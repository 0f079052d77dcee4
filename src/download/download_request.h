#pragma once

#include <string>
#include <vector>

#include "download/cookies.h"

// A download that an accepted request asks for.
struct DownloadRequest {
    std::string url;                  // an http or https address, as received
    std::string quality;              // the height in pixel rows: every "p" removed, digits only
    std::vector<Cookie> cookies = {}; // the user's session on the address's site, for this download alone
    // False when the client tells the user how the download ended (the browser's notification): its failure
    // opens no error box, and the window's status line still says it failed.
    bool error_box = true;
};
