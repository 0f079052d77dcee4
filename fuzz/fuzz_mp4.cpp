// A site's file, as the saved-file checks read it: the sample tables' end and pauses, and the identity box.
// Never a crash or a hang; an identity the write says it wrote is the one read back, and a file cleared of
// boxes of the program's type holds none that is read.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "check.h"
#include "download/identity_box.h"
#include "download/mp4_index.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path file =
        fs::temp_directory_path() / ("plumtide-fuzz-" + std::to_string(::getpid()) + ".mp4");
    const auto put = [&] {
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    };
    put();
    (void)mp4_timing(file);
    const VideoIdentity video{"Youtube", "abc", "https://y.example/watch?v=abc"};
    if (write_identity(file, video)) {
        const std::optional<VideoIdentity> held = read_identity(file);
        check(held && held->same_video(video) && held->page == video.page);
        check(fs::file_size(file) > size);
    }
    put();
    if (clear_identity(file))
        check(!read_identity(file));
    return 0;
}
