// The machines page: every machine's state as the server streams it (one event each time a
// machine's state changes, never on a timer), the commands, and a plan checked and started.
"use strict";

const cards = new Map();  // machine name -> its card

// A request that changes anything says it comes from this page.
async function post(path, body) {
  const response = await fetch(path, {
    method: "POST",
    headers: {"Content-Type": "application/json", "X-Seedhost": "1"},
    body: JSON.stringify(body),
  });
  let answer = {};
  try { answer = await response.json(); } catch (e) { answer = {}; }
  return {ok: response.ok, status: response.status, answer};
}

function text(element, value) {
  element.textContent = value === undefined || value === null ? "" : String(value);
}

function cell(row, value, className) {
  const td = row.insertCell();
  text(td, value);
  if (className) td.className = className;
}

function cardOf(machine) {
  let card = cards.get(machine.name);
  if (card) return card;
  card = document.getElementById("machine-card").content.firstElementChild.cloneNode(true);
  card.dataset.name = machine.name;
  const say = (message, good) => {
    const place = card.querySelector(":scope > .message");
    text(place, message);
    place.className = "message " + (good === undefined ? "" : good ? "good" : "bad");
    // A message speaks of the state it was said in: gone once the card shows another.
    card.dataset.said = card.dataset.state || "";
  };
  card.say = say;
  const path = "/api/machines/" + encodeURIComponent(machine.name) + "/";
  for (const button of card.querySelectorAll("button[data-command]")) {
    button.addEventListener("click", async () => {
      const command = button.dataset.command;
      if (button.classList.contains("danger") &&
          !window.confirm(command + " on " + machine.name + "? " +
                          (command === "Dump" ? "The seeds left in the machine are dumped."
                                              : "The run on the machine is reset.")))
        return;
      say(command + ": sending…");
      // The reply comes once the machine was sent it and had its moment to answer.
      const result = await post(path + "command", {command});
      say(result.ok ? result.answer.done : result.answer.error || "refused", result.ok);
    });
  }
  card.querySelector(".end-plan").addEventListener("click", async () => {
    if (!window.confirm("End the plan on " + machine.name + "? The lots not run stay open."))
      return;
    say("ending the plan…");
    const result = await post(path + "end", {});
    say(result.ok ? "plan ended: " + result.answer.done : result.answer.error || "refused",
        result.ok);
  });
  card.querySelector(".resume").addEventListener("click", async () => {
    const run = Number(card.dataset.run);
    say("resuming run " + run + "…");
    const result = await post(path + "resume", {run, name: planName, csv: planText || ""});
    say(result.ok ? result.answer.done : result.answer.error || "refused", result.ok);
  });
  card.querySelector(".asking .next").addEventListener("click", async () => {
    const input = card.querySelector(".next-lot");
    const result = await post(path + "next", {lot: input.value.trim()});
    if (result.ok) input.value = "";
    say(result.ok ? "next lot" : result.answer.error || "refused");
  });
  card.querySelector(".asking .end").addEventListener("click", async () => {
    say("ending the plan…");
    const result = await post(path + "end", {});
    say(result.ok ? "plan ended: " + result.answer.done : result.answer.error || "refused",
        result.ok);
  });
  document.getElementById("machines").appendChild(card);
  cards.set(machine.name, card);
  const option = document.createElement("option");
  option.value = machine.name;
  text(option, machine.name);
  document.getElementById("plan-machine").appendChild(option);
  return card;
}

// The badge: whether the line is open, the machine in remote mode with this program, and
// counting a plan.
function badge(machine) {
  if (!machine.line_open) return ["no line", "down"];
  if (machine.activity === "counting") return ["counting", "counting"];
  if (machine.activity === "between lots") return ["remote mode, between lots", "up"];
  if (machine.remote) return ["remote mode", "up"];
  return ["line open", "open"];
}

function show(machine) {
  const card = cardOf(machine);
  const q = (selector) => card.querySelector(selector);
  text(q(".name"), machine.name);
  text(q(".line-name"), "line " + machine.line);
  const [state, look] = badge(machine);
  text(q(".state"), state);
  q(".state").className = "state badge " + look;
  text(q(".problem"), machine.line_open ? "" : machine.problem);
  card.dataset.activity = machine.activity;
  card.dataset.connected = machine.line_open ? "yes" : "no";
  card.dataset.badge = state;
  const run = machine.run || {};
  const now = run.now || null;
  const busy = machine.activity !== "idle";
  const counting = busy && now;
  const stopped = counting && now.feed_stopped;
  card.dataset.state = machine.activity + (stopped ? ", feed stopped" : "");
  // What the card said of an earlier state is stale once the machine is in another.
  if (card.dataset.said !== undefined && card.dataset.said !== card.dataset.state) {
    text(q(":scope > .message"), "");
    delete card.dataset.said;
  }
  text(q(".activity"), !busy ? "idle" :
       (stopped ? "stopped (feed stopped: Start goes on)" : machine.activity) +
       (run.plan ? " — plan " + run.plan + " (run " + run.id + ")" : "") +
       (run.operator ? ", operator " + run.operator : ""));
  q(".figures").hidden = !counting;
  q(".plan-progress").hidden = !counting;
  q(".packet-now").hidden = !counting || machine.activity !== "counting";
  if (counting) {
    text(q(".plan-figures"), "lots " + now.lots_done + " of " + now.lots + ", packets " +
         now.plan_packets_done + " of " + now.plan_packets + ", seeds " + now.seeds_done +
         " of " + now.plan_seeds);
    text(q(".lot"), now.lot + " (" + now.lot_number + " of " + now.lots + "), packets " +
         now.lot_packets_done + " of " + now.lot_packets);
    text(q(".batch"), now.batch + " of " + now.batches);
    text(q(".packet"), now.packet + " of " + now.packets);
    text(q(".filling"), now.filling + " of " + now.target);
    text(q(".rate"), now.per_minute === undefined ? "–" : now.per_minute);
    text(q(".lot-left"), now.lot_left === undefined ? "–" : now.lot_left);
    text(q(".plan-left"), now.plan_left === undefined ? "–" : now.plan_left);
    q(".plan-progress .bar").style.width =
      Math.min(100, 100 * now.plan_packets_done / Math.max(1, now.plan_packets)) + "%";
    q(".packet-progress .bar").style.width =
      Math.min(100, 100 * now.filling / Math.max(1, now.target)) + "%";
  }
  const lots = q(".lots");
  lots.replaceChildren();
  for (const lot of run.lots || []) {
    const item = document.createElement("li");
    text(item, lot.lot + ": " + lot.state);
    item.className = "lot-" + lot.state;
    lots.appendChild(item);
  }
  // The ledger's server away: the run goes on, its packets wait on this PC.
  const away = q(".ledger-away");
  away.hidden = !run.spooled;
  text(away, run.spooled ? "Ledger unreachable: " + run.spooled + " packets kept in " +
       run.spool + " until it answers again" : "");
  text(q(".outcome"), run.outcome && !busy ? "run " + run.id + " " + run.outcome : "");
  q(".outcome").dataset.outcome = busy ? "" : run.outcome || "";
  // A run that stopped or failed can go on where it stopped.
  card.dataset.run = run.id || "";
  q(".resume").hidden = busy || !(run.outcome === "stopped" || run.outcome === "failed");
  const asking = q(".asking");
  asking.hidden = machine.activity !== "between lots";
  const done = (run.lots || []).filter((lot) => lot.state === "done").map((lot) => lot.lot);
  text(q(".question"), machine.asking_lot ?
       (done.length ? "Lot " + done[done.length - 1] + " is done. " : "") +
       "Next: lot " + machine.asking_lot + "." : "");
  // What the run said since the lot ended, in its own words.
  const words = q(".between-words");
  words.replaceChildren();
  for (const said of machine.asking_words || []) {
    const item = document.createElement("li");
    text(item, said);
    words.appendChild(item);
  }
  // Between lots the question has its own End the plan.
  q(".end-plan").hidden = machine.activity !== "counting";
  const body = q("table.packets tbody");
  body.replaceChildren();
  for (const packet of machine.packets) {
    const row = body.insertRow();
    const off = packet.seeds !== packet.target || packet.event !== "full";
    row.className = off ? "off" : "on";
    cell(row, packet.time.substring(11, 19));
    cell(row, packet.lot);
    cell(row, packet.batch);
    cell(row, packet.packet);
    cell(row, packet.seeds, "seeds");
    cell(row, packet.target);
    cell(row, packet.event);
  }
  const notes = q(".notes");
  notes.replaceChildren();
  for (const note of machine.notes.slice().reverse()) {
    const item = document.createElement("li");
    text(item, note);
    notes.appendChild(item);
  }
}

function listen() {
  const stream = new EventSource("/events");
  const state = document.getElementById("stream-state");
  stream.addEventListener("machines", (event) => {
    text(state, "live");
    state.className = "stream live";
    for (const machine of JSON.parse(event.data)) show(machine);
  });
  stream.addEventListener("error", () => {
    text(state, "connection to seedhost lost: trying again");
    state.className = "stream lost";
  });
}

// The plan: read from the chosen file, checked by the server, shown row by row.
let planText = null;
let planName = "";

function showCheck(checked) {
  const place = document.getElementById("plan-check");
  place.replaceChildren();
  const table = document.createElement("table");
  table.id = "plan-rows";
  const head = table.createTHead().insertRow();
  cell(head, "Row");
  for (const name of checked.header || []) cell(head, name);
  cell(head, "Check");
  const body = table.createTBody();
  for (const row of checked.rows) {
    const tr = body.insertRow();
    tr.className = row.error ? "bad" : "good";
    cell(tr, row.row);
    for (const field of row.fields) cell(tr, field);
    cell(tr, row.error || "ok", "check");
  }
  place.appendChild(table);
  if (checked.lots && checked.lots.length) {
    const list = document.createElement("p");
    text(list, "Lots, in order: " + checked.lots.map(
      (lot) => lot.lot + " (" + lot.packets + " packets, " + lot.seeds + " seeds)").join(", "));
    place.appendChild(list);
  }
}

async function checkPlan(file) {
  const message = document.getElementById("plan-message");
  const start = document.getElementById("plan-start");
  start.disabled = true;
  planText = await file.text();
  planName = file.name;
  const response = await fetch("/api/plan/check?name=" + encodeURIComponent(planName), {
    method: "POST",
    headers: {"Content-Type": "text/csv", "X-Seedhost": "1"},
    body: planText,
  });
  const checked = await response.json();
  if (!response.ok) {
    text(message, checked.error || "the plan could not be checked");
    return;
  }
  showCheck(checked);
  text(message, checked.error ? "not runnable: " + checked.error : "the plan is good");
  message.className = "message " + (checked.error ? "bad" : "good");
  start.disabled = !!checked.error;
}

async function startPlan() {
  const message = document.getElementById("plan-message");
  const machine = document.getElementById("plan-machine").value;
  text(message, "starting on " + machine + "…");
  message.className = "message";
  const result = await post("/api/machines/" + encodeURIComponent(machine) + "/plan", {
    name: planName,
    csv: planText,
    speed: Number(document.getElementById("plan-speed").value),
    ask_between_lots: document.getElementById("plan-ask").checked,
    operator: document.getElementById("plan-operator").value.trim(),
    packet_id: document.getElementById("plan-packet-id").value.trim(),
  });
  text(message, result.ok ? "plan " + planName + " started on " + machine
                          : result.answer.error || "refused");
  message.className = "message " + (result.ok ? "good" : "bad");
}

document.getElementById("plan-file").addEventListener("change", (event) => {
  if (event.target.files.length) checkPlan(event.target.files[0]);
});
document.getElementById("plan-start").addEventListener("click", startPlan);

// The form starts from the command line's defaults.
async function defaults() {
  try {
    const response = await fetch("/api/defaults");
    const given = await response.json();
    document.getElementById("plan-speed").value = given.speed;
    const ids = document.getElementById("plan-packet-id");
    if (!ids.value) ids.value = given.packet_id;
  } catch (e) { /* the fields keep what they hold */ }
}
defaults();
listen();
