// The pages, style and scripts of `seedhost serve`, built into the program from host/web.
#pragma once

#include <string_view>

namespace host {

struct WebAsset {
    std::string_view name;  // its file name in host/web
    std::string_view content_type;
    std::string_view body;
};

// Nothing when there is no such file.
const WebAsset* find_web_asset(std::string_view name);

}  // namespace host
