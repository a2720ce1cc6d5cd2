// The /live WebSocket of the page's own host, reopened every second while it is down. The page
// says it is there every 10 s: the server closes a socket silent for 30 s.

export const RECONNECT_MS = 1000;
export const ALIVE_MS = 10000;

export class LiveSocket {
  // `handlers`: onOpen(), onClose(), onMessage(data) with data a string or binary.
  constructor(handlers) {
    this.handlers = handlers;
    const scheme = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
    this.url = `${scheme}//${window.location.host}/live`;
    this.open();
  }

  open() {
    const socket = new WebSocket(this.url);
    let alive = null;
    socket.onopen = () => {
      alive = setInterval(() => socket.send('alive'), ALIVE_MS);
      this.handlers.onOpen();
    };
    socket.onmessage = (event) => this.handlers.onMessage(event.data);
    // onclose follows onerror, so reconnecting there covers refused connections too.
    socket.onclose = () => {
      clearInterval(alive);
      this.handlers.onClose();
      setTimeout(() => this.open(), RECONNECT_MS);
    };
  }
}
