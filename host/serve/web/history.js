// The history page: the ledger's lots, searched by lot id and date, each with its report, and
// its runs.
"use strict";

function cell(row, value) {
  const td = row.insertCell();
  td.textContent = value === undefined || value === null ? "" : String(value);
  return td;
}

async function load(path) {
  const response = await fetch(path);
  const answer = await response.json();
  if (!response.ok) throw new Error(answer.error || response.statusText);
  return answer;
}

async function searchLots() {
  const message = document.getElementById("search-message");
  const query = new URLSearchParams();
  for (const name of ["lot", "from", "to"]) {
    const value = document.getElementById("search-" + name).value.trim();
    if (value) query.set(name, value);
  }
  let lots;
  try {
    lots = await load("/api/lots?" + query.toString());
  } catch (error) {
    message.textContent = error.message;
    return;
  }
  // The server gives the newest 500 a search finds.
  message.textContent = lots.length >= 500
    ? "the newest 500 lots: narrow the search for older ones"
    : lots.length + (lots.length === 1 ? " lot" : " lots");
  const body = document.querySelector("#lots tbody");
  body.replaceChildren();
  for (const lot of lots.reverse()) {
    const row = body.insertRow();
    row.dataset.lot = lot.lot;
    cell(row, lot.day);
    cell(row, lot.run);
    cell(row, lot.machine);
    cell(row, lot.lot);
    // A lot its run left unfinished may have been counted on by a run that resumed it.
    cell(row, lot.state + (lot.continued ? "; run " + lot.continued.run + ": " +
                                           lot.continued.state : ""));
    cell(row, lot.packets);
    cell(row, lot.seeds);
    // Packets cut short (a stop, a dump) are counted apart from the full ones.
    cell(row, lot.cut_packets ? lot.cut_packets + " (" + lot.cut_seeds + " seeds)" : "");
    // The lot id's thousand-seed weight (seedhost tsw), where it has one.
    cell(row, lot.tsw_g == null ? "" : lot.tsw_g.toFixed(2));
    const links = row.insertCell();
    for (const [path, label, className] of [["report", "report", "report"],
                                            ["export.csv", "CSV", "csv"],
                                            ["export.json", "BrAPI", "brapi"],
                                            ["labels.pdf", "labels", "labels"]]) {
      const link = document.createElement("a");
      link.href = "/lots/" + lot.id + "/" + path;
      link.textContent = label;
      link.className = className;
      links.appendChild(link);
      links.appendChild(document.createTextNode(" "));
    }
  }
}

async function listRuns() {
  const body = document.querySelector("#runs tbody");
  body.replaceChildren();
  for (const run of (await load("/api/runs")).reverse()) {
    const row = body.insertRow();
    for (const value of [run.run, run.started, run.ended, run.pc, run.machine, run.line, run.plan,
                         run.operator,
                         run.outcome + (run.resumes ? ", resumes run " + run.resumes : "")])
      cell(row, value);
  }
}

document.getElementById("search").addEventListener("submit", (event) => {
  event.preventDefault();
  searchLots();
});
searchLots();
listRuns();
