// The keys from power-on to the totalize screen on the first crop of a crops file: mode menu
// '2' (independent mode), start menu '1' (totalize), the first crop, "1 - OK", and the offered
// speed of 50 kept. Each step waits for its row to show the text, then presses the key.
#pragma once

// The crops file the route starts on: WHEAT, its only crop, is the first.
inline constexpr const char* totalize_crops_file = "WHEAT \r\n250\r\n3\r\n4\r\n";

struct RouteStep {
    int row;
    const char* shows;
    char key;
};

inline constexpr RouteStep totalize_route[] = {
    {3, "    2.Independent Mode", '2'},
    {4, "5-Other. E-Exit", '1'},
    {4, "7  add, edit, or delete crop", '1'},
    {4, "2 - edit gate or sensitivity settings", '1'},
    {3, "50", 'n'},
};

// Row 2 of the totalize screen once it stands, the feed stopped.
inline constexpr const char* totalize_keys_row = "0 - zero  1 - start   2 - close valve";
