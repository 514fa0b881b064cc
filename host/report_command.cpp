// seedhost report: the per-lot summary of a recorded run, and the page with its charts.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "host/commands.h"
#include "host/connection.h"
#include "host/report.h"
#include "host/summary.h"

namespace host {

// Prints the run's summary, then writes the page if html_out is given. A file that cannot be read
// or parsed ends the command before anything goes to stdout or to disk.
int report_command(const std::string& run_csv, const std::string& html_out) {
    std::ifstream in(run_csv, std::ios::binary);
    if (!in) return fail(exit_code::bad_use, "cannot read " + run_csv);
    RunFile run = read_run_csv(in, run_csv);
    if (!run.error.empty()) return fail(exit_code::bad_use, run.error);
    if (run.records.empty()) {
        std::cout << run_csv << ": no packets recorded\n";
    } else {
        std::cout << run_csv << ": " << run.records.size() << " packets from "
                  << iso_time(run.records.front().time) << " to "
                  << iso_time(run.records.back().time) << "\n"
                  << summary_text(summarize(run.records));
    }
    // A run without records gets this far too, so its page is still written when asked for.
    if (html_out.empty()) return exit_code::done;
    // Written beside and renamed, so that a browser never shows half a page.
    const std::string partial = html_out + ".partial";
    {
        std::ofstream page(partial, std::ios::binary | std::ios::trunc);
        page << html_report(
            run.records, "Seed counting run " + std::filesystem::path(run_csv).filename().string());
        // Flushing here brings out write errors such as a full disk while they can still be
        // reported. A file that could not be opened leaves the stream failed and ends here as
        // well. The closing brace then closes the page before it is renamed.
        if (!page.flush()) return fail(exit_code::bad_use, "cannot write " + html_out);
    }
    std::error_code error;
    std::filesystem::rename(partial, html_out, error);
    if (error) return fail(exit_code::bad_use, "cannot write " + html_out + ": " + error.message());
    std::cout << "wrote " << html_out << "\n";
    return exit_code::done;
}

}  // namespace host
