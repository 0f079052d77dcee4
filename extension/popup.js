import { QUALITIES, requestDownload, storedQuality, storeQuality } from "./client.js";

const api = globalThis.browser ?? globalThis.chrome;
const select = document.getElementById("quality");
const button = document.getElementById("download");
const status = document.getElementById("status");

function show(message, ok) {
  status.textContent = message;
  status.classList.toggle("error", !ok);
}

for (const q of QUALITIES) select.add(new Option(q, q));
select.value = await storedQuality();
select.addEventListener("change", () => storeQuality(select.value));

button.addEventListener("click", async () => {
  button.disabled = true;
  show("Sending…", true);
  const [tab] = await api.tabs.query({ active: true, currentWindow: true });
  if (!tab?.url) {
    show("This tab has no address to send.", false);
  } else {
    const answer = await requestDownload(tab.url, select.value);
    show(answer.message, answer.ok);
  }
  button.disabled = false;
});
