/*
 * Fills a folder with the shipped "crops" and "programs" files and hands back its path. An empty
 * `folder` asks for a new one under /tmp. On failure the path returned is empty and `error` says
 * why, so a caller tests the path.
 */
#include "app/demo.h"

#include <unistd.h>

namespace app {

std::filesystem::path prepare_demo_folder(const std::filesystem::path& folder, std::string& error) {
    std::filesystem::path target = folder;
    if (target.empty()) {
        // mkdtemp writes the name it chose over the X's, so this must be a writable array; `made`
        // points into it and is copied to `target` before the block ends.
        char pattern[] = "/tmp/seedcounter-demo-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) {
            error = "cannot make a folder for the demonstration data";
            return {};
        }
        target = made;
    }
    std::error_code failed;
    // The result is not tested here: copy_file sets `failed` afresh, and a target that could not
    // be made shows up as a failed first copy.
    std::filesystem::create_directories(target, failed);
    const std::filesystem::path shipped = SEEDCOUNTER_DEMO_DIR;
    for (const char* name : {"crops", "programs"}) {
        std::filesystem::copy_file(shipped / name, target / name,
                                   std::filesystem::copy_options::overwrite_existing, failed);
        if (failed) {
            error = "cannot copy the demonstration file " + (shipped / name).string() + " to " +
                    target.string() + ": " + failed.message();
            return {};
        }
    }
    return target;
}

}  // namespace app
