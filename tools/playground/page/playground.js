// The typing playground's page: draws the preset's keyboard from the
// layout the decoder reads, sends taps and gesture traces to the server in
// the order they were made, and shows what the application would: the
// field, the suggestion strip (next words when nothing is composed) and
// the time each decode took. Everything it loads comes from its own server.
"use strict";

(() => {
  const SVG = "http://www.w3.org/2000/svg";
  // More points than the engine takes are thinned evenly.
  const MAX_TRACE_POINTS = 2000;
  const $ = (id) => document.getElementById(id);

  let layout = null;
  let spatial = "bikey";
  let queue = Promise.resolve();
  let pending = 0;
  let waiters = [];
  // Strokes (taps and traces) finished so far.
  let strokes = 0;
  let stroke = null;
  let markReady;

  // What the browser test reads; a person never needs it.
  const playground = {
    ready: new Promise((resolve) => { markReady = resolve; }),
    state: { field: "", composing: "", candidates: [], next_words: true, answers: 0, error: "" },
    // Resolves once `count` strokes have been finished on the keyboard and
    // every request sent so far has been answered: the browser may hand the
    // page a stroke's last event after its sender has moved on.
    settled(count) {
      return new Promise((resolve) => {
        waiters.push({ count, resolve });
        wake();
      });
    },
    // The centre of the key showing this label, in the window's CSS pixels.
    keyCentre(label) {
      const key = layout && layout.keys.find((k) => shownLabel(k) === label);
      if (!key) return null;
      return toClient(key.x, key.y);
    },
  };
  window.playground = playground;

  function wake() {
    if (pending !== 0) return;
    const done = waiters.filter((w) => strokes >= w.count);
    waiters = waiters.filter((w) => strokes < w.count);
    done.forEach((w) => w.resolve());
  }

  function shownLabel(key) {
    return key.code === 32 ? "space" : key.label;
  }

  function settle() {
    pending -= 1;
    wake();
  }

  // Requests run one after another, so the decoder sees touches in order.
  // `use` takes the answer (null after an error) before the request counts
  // as answered.
  function post(command, body, use) {
    pending += 1;
    const started = performance.now();
    const answer = queue.then(async () => {
      const response = await fetch("/api/" + command, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body || {}),
      });
      const json = await response.json();
      if (!json.ok) throw new Error(json.error || response.statusText);
      json.round_trip_ms = performance.now() - started;
      return json;
    });
    queue = answer.catch(() => {});
    return answer
      .catch((error) => {
        playground.state.error = String(error.message || error);
        $("error").textContent = playground.state.error;
        return null;
      })
      .then((json) => {
        if (use) use(json);
        return json;
      })
      .finally(settle);
  }

  function show(answer) {
    if (!answer) return;
    const state = playground.state;
    state.field = answer.field;
    state.composing = answer.composing;
    state.candidates = answer.candidates;
    state.next_words = answer.next_words;
    state.answers += 1;
    state.error = "";
    $("error").textContent = "";
    const committed = answer.field.endsWith(answer.composing)
      ? answer.field.slice(0, answer.field.length - answer.composing.length)
      : answer.field;
    $("committed").textContent = committed;
    $("composing").textContent = answer.composing;
    $("strip-label").textContent = answer.next_words
      ? "Next words"
      : "Suggestions (the space bar commits the first)";
    const strip = $("strip");
    strip.replaceChildren();
    for (const text of answer.candidates) {
      const item = document.createElement("li");
      item.textContent = text;
      strip.appendChild(item);
    }
    spatial = answer.spatial;
    $("spatial").textContent = spatial === "neural" ? "neural spatial model" : "bigram-key model";
    $("timing").textContent =
      `decoder: ${answer.cpu_ms.toFixed(2)} ms processor time, ${answer.wall_ms.toFixed(2)} ms ` +
      `wall; round trip ${answer.round_trip_ms.toFixed(1)} ms`;
  }

  function svgPoint(event) {
    const svg = $("keyboard").firstChild;
    const point = svg.createSVGPoint();
    point.x = event.clientX;
    point.y = event.clientY;
    return point.matrixTransform(svg.getScreenCTM().inverse());
  }

  function toClient(x, y) {
    const svg = $("keyboard").firstChild;
    const point = svg.createSVGPoint();
    point.x = x;
    point.y = y;
    const client = point.matrixTransform(svg.getScreenCTM());
    return { x: client.x, y: client.y };
  }

  function draw(answer) {
    if (!answer) return;
    layout = answer;
    const svg = document.createElementNS(SVG, "svg");
    svg.setAttribute("viewBox", `0 0 ${layout.width} ${layout.height}`);
    for (const key of layout.keys) {
      const group = document.createElementNS(SVG, "g");
      group.setAttribute("class", "key");
      group.dataset.code = key.code;
      const rect = document.createElementNS(SVG, "rect");
      rect.setAttribute("x", key.x - key.width / 2 + 3);
      rect.setAttribute("y", key.y - key.height / 2 + 3);
      rect.setAttribute("width", Math.max(1, key.width - 6));
      rect.setAttribute("height", Math.max(1, key.height - 6));
      rect.setAttribute("rx", 10);
      const text = document.createElementNS(SVG, "text");
      text.setAttribute("x", key.x);
      text.setAttribute("y", key.y);
      text.textContent = shownLabel(key);
      group.append(rect, text);
      svg.appendChild(group);
    }
    svg.addEventListener("pointerdown", down);
    svg.addEventListener("pointermove", move);
    svg.addEventListener("pointerup", up);
    svg.addEventListener("pointercancel", cancel);
    $("keyboard").replaceChildren(svg);
    $("spatial").disabled = !layout.neural;
  }

  function down(event) {
    if (stroke) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture(event.pointerId);
    const line = document.createElementNS(SVG, "polyline");
    line.setAttribute("class", "trace");
    event.currentTarget.appendChild(line);
    stroke = { id: event.pointerId, points: [], line };
    add(event);
  }

  function add(event) {
    const p = svgPoint(event);
    const points = stroke.points;
    const last = points.length ? points[points.length - 1][2] : 0;
    // Times in ms of the page's clock, never going back.
    points.push([p.x, p.y, Math.max(last, event.timeStamp)]);
    stroke.line.setAttribute("points", points.map((q) => `${q[0]},${q[1]}`).join(" "));
  }

  function move(event) {
    if (!stroke || event.pointerId !== stroke.id) return;
    const events = event.getCoalescedEvents ? event.getCoalescedEvents() : [];
    for (const e of events.length ? events : [event]) add(e);
  }

  function travelled(points) {
    const [x0, y0] = points[0];
    return Math.max(...points.map(([x, y]) => Math.hypot(x - x0, y - y0)));
  }

  function up(event) {
    if (!stroke || event.pointerId !== stroke.id) return;
    add(event);
    const { points, line } = stroke;
    stroke = null;
    strokes += 1;
    const narrowest = Math.min(...layout.keys.map((k) => k.width));
    if (points.length >= 2 && travelled(points) > narrowest / 2) {
      let sent = points;
      if (sent.length > MAX_TRACE_POINTS) {
        const step = (sent.length - 1) / (MAX_TRACE_POINTS - 1);
        sent = Array.from({ length: MAX_TRACE_POINTS }, (_, i) => points[Math.round(i * step)]);
      }
      post("gesture", { points: sent }, (answer) => {
        line.remove();
        show(answer);
      });
    } else {
      line.remove();
      const [x, y, t] = points[0];
      const noise = $("noisy").checked ? Number($("noise").value) : 0;
      post("tap", { x, y, t, noise }, (answer) => {
        show(answer);
        if (answer) mark(answer.hit);
      });
    }
  }

  function cancel(event) {
    if (!stroke || event.pointerId !== stroke.id) return;
    stroke.line.remove();
    stroke = null;
  }

  // A dot where the tap landed after the noise, and its key lit briefly.
  function mark(hit) {
    const svg = $("keyboard").firstChild;
    const dot = document.createElementNS(SVG, "circle");
    dot.setAttribute("class", "touch");
    dot.setAttribute("cx", hit.x);
    dot.setAttribute("cy", hit.y);
    dot.setAttribute("r", 9);
    svg.appendChild(dot);
    const key = svg.querySelector(`g.key[data-code="${hit.code}"]`);
    if (key) key.classList.add("pressed");
    setTimeout(() => {
      dot.remove();
      if (key) key.classList.remove("pressed");
    }, 400);
  }

  async function open(preset) {
    const answer = await post("open", { preset });
    if (!answer) return;
    draw(answer);
    show(await post("reset"));
  }

  async function start() {
    const response = await fetch("/api/presets");
    const presets = await response.json();
    const select = $("preset");
    for (const name of presets.presets) {
      const option = document.createElement("option");
      option.value = option.textContent = name;
      select.appendChild(option);
    }
    select.value = presets.current;
    select.addEventListener("change", () => open(select.value));
    $("reset").addEventListener("click", () => post("reset", {}, show));
    $("spatial").addEventListener("click", () =>
      post("spatial", { model: spatial === "neural" ? "bikey" : "neural" }, show));
    $("noise").addEventListener("input", () => {
      $("noise-level").textContent = Number($("noise").value).toFixed(2);
    });
    draw(await post("layout"));
    show(await post("reset"));
    markReady();
  }

  start();
})();
