// The feed speed and approach margin of a remote batch, by its packet size.
#pragma once

// The feeder's period is this over the feed speed; the remote screens work it in double.
constexpr double period_scale = 200.0;

struct remote_speed {
    int speed;            // the speed in use, capped for small packets
    int margin;           // seeds before the packet's count at which the feed slows
    float period;         // the feeder's period for the speed
    int approach_period;  // the period while the feed is slowed
};

// For the feed speed s (above 0) and packets of A seeds: up to 20 seeds the speed is capped
// at 20 and the margin is 8; from 21 to 49 seeds the speed is capped at 50; every packet above
// 20 seeds (and any other A) slows trunc(s / 4 + 6) seeds before its count, which stays below
// A for the capped speeds.
remote_speed speed_rule(int s, int A);

// The count of a packet of A seeds collecting above the closed valve at which the feed holds
// while the packet before still waits at the end valve: the first of its approach point and 55 %
// of its seeds. The seeds already on their way when the feed stops still come, and they must
// not make it full there: once full above the closed valve, every seed sensed after it would
// fall onto it, whatever packet it is counted for. Packets of up to `margin` seeds hold at once.
long hold_count(int A, int margin);
