// Approach-limit feed control: learns the seed rate per unit of feed speed and tells when a
// count will reach its limit.
#pragma once

class time_to_end_calculator {
  public:
    void init();
    char approach_limit(long limit, float detect_time, float speed, long counted, int gate);

  private:
    float speed_count_mult;
    float current_speed;
    long time_speed_valid;
    char speed_valid;
    long time_for_next_rate_check;
    long count_at_last_rate_check;
};
