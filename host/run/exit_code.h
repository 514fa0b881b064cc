// The program's exit codes, which every command shares and a run's result carries.
#pragma once

namespace host {

namespace exit_code {
constexpr int done = 0;
constexpr int problem = 1;  // the machine reported a problem, or the run was stopped
constexpr int bad_use = 2;
constexpr int no_connection = 3;  // no line, or nothing answered within its time-out
}  // namespace exit_code

}  // namespace host
