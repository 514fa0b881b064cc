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
  const say = (message) => text(card.querySelector(":scope > .message"), message);
  const path = "/api/machines/" + encodeURIComponent(machine.name) + "/";
  for (const button of card.querySelectorAll("button[data-command]")) {
    button.addEventListener("click", async () => {
      const command = button.dataset.command;
      if (button.classList.contains("danger") &&
          !window.confirm(command + " on " + machine.name + "? " +
                          (command === "Dump" ? "The seeds left in the machine are dumped."
                                              : "The run on the machine is reset.")))
        return;
      const result = await post(path + "command", {command});
      say(result.ok ? command + " sent" : result.answer.error || "refused");
    });
  }
  card.querySelector(".end-plan").addEventListener("click", async () => {
    if (!window.confirm("End the plan on " + machine.name + "? The lots not run stay open."))
      return;
    const result = await post(path + "end", {});
    say(result.ok ? "ending the plan" : result.answer.error || "refused");
  });
  card.querySelector(".asking .next").addEventListener("click", async () => {
    const input = card.querySelector(".next-lot");
    const result = await post(path + "next", {lot: input.value.trim()});
    if (result.ok) input.value = "";
    say(result.ok ? "next lot" : result.answer.error || "refused");
  });
  card.querySelector(".asking .end").addEventListener("click", async () => {
    const result = await post(path + "end", {});
    say(result.ok ? "ending the plan" : result.answer.error || "refused");
  });
  document.getElementById("machines").appendChild(card);
  cards.set(machine.name, card);
  const option = document.createElement("option");
  option.value = machine.name;
  text(option, machine.name);
  document.getElementById("plan-machine").appendChild(option);
  return card;
}

function show(machine) {
  const card = cardOf(machine);
  const q = (selector) => card.querySelector(selector);
  text(q(".name"), machine.name);
  text(q(".line-name"), "line " + machine.line);
  const state = machine.line_open ? (machine.remote ? "connected, remote mode" : "connected")
                                  : "not connected";
  text(q(".state"), state);
  q(".state").className = "state badge " + (machine.line_open ? "up" : "down");
  text(q(".problem"), machine.line_open ? "" : machine.problem);
  card.dataset.activity = machine.activity;
  card.dataset.connected = machine.line_open ? "yes" : "no";
  const run = machine.run || {};
  const now = run.now || null;
  const counting = machine.activity !== "idle" && now;
  text(q(".activity"), machine.activity === "idle" ? "idle" :
       machine.activity + (run.plan ? " — plan " + run.plan + " (run " + run.id + ")" : ""));
  q(".figures").hidden = !counting;
  q(".progress").hidden = !counting;
  if (counting) {
    text(q(".lot"), now.lot);
    text(q(".batch"), now.batch + " of " + now.batches);
    text(q(".packet"), now.packet + " of " + now.packets);
    text(q(".filling"), now.filling + " of " + now.target + (now.feed_stopped ? " (feed stopped)" : ""));
    text(q(".rate"), now.per_minute === undefined ? "–" : now.per_minute);
    text(q(".left"), now.left === undefined ? "–" : now.left);
    q(".bar").style.width = Math.min(100, 100 * now.filling / Math.max(1, now.target)) + "%";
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
  text(q(".outcome"), run.outcome ? "run " + run.id + " " + run.outcome : "");
  q(".outcome").dataset.outcome = run.outcome || "";
  const asking = q(".asking");
  asking.hidden = machine.activity !== "between lots";
  text(q(".question"), machine.asking_lot ?
       "Clean the machine out, pour lot " + machine.asking_lot +
       " and put the machine in remote mode, then press Next lot." : "");
  q(".end-plan").hidden = machine.activity === "idle";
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
  const result = await post("/api/machines/" + encodeURIComponent(machine) + "/plan", {
    name: planName,
    csv: planText,
    speed: Number(document.getElementById("plan-speed").value),
    ask_between_lots: document.getElementById("plan-ask").checked,
  });
  text(message, result.ok ? "plan " + planName + " started on " + machine
                          : result.answer.error || "refused");
  message.className = "message " + (result.ok ? "good" : "bad");
}

document.getElementById("plan-file").addEventListener("change", (event) => {
  if (event.target.files.length) checkPlan(event.target.files[0]);
});
document.getElementById("plan-start").addEventListener("click", startPlan);
listen();
