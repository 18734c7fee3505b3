// A private X server for a browser that must have a display to draw with WebGL (Firefox has
// none when headless): Xvfb picks a free display number itself and writes it to a pipe once
// its sockets exist, so it is ready as soon as the number is read, and two test runs at once
// never collide.
//   const server = await startXServer();  // server.display is ":N"
//   await server.stop();                  // SIGTERM to its PID, and waits for it to end

import { spawn } from "node:child_process";
import { once } from "node:events";

const reportTimeoutMs = 10000;

// Resolves to the first line the server writes on the stream, the display number.
function readDisplayNumber(stream, said) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => {
      reject(new Error(`Xvfb reported no display number within ${reportTimeoutMs / 1000} s`));
    }, reportTimeoutMs);
    stream.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(text.slice(0, text.indexOf("\n")));
      }
    });
    stream.on("end", () => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended before it reported a display number: ${said()}`));
    });
  });
}

export async function startXServer() {
  const options = ["-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
                   // Else Xvfb resets when its last client leaves, refusing clients meanwhile.
                   "-noreset"];
  // setpriv (util-linux, on every Debian) has the kernel send the server SIGTERM when this
  // process dies, even by SIGKILL, so that no server outlives its test run.
  const child = spawn("setpriv", ["--pdeathsig", "TERM", "Xvfb", ...options],
                      { stdio: ["ignore", "ignore", "pipe", "pipe"] });
  let said = "";
  child.stderr.on("data", (chunk) => { said += chunk; });
  const ended = once(child, "close");
  const stop = async () => {
    if (child.pid === undefined) {
      return;  // never started
    }
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
    }
    await ended;
  };
  // A test run that ends without calling stop() still stops the server.
  const stopAtExit = () => child.kill("SIGTERM");
  process.once("exit", stopAtExit);
  try {
    // Rejects if setpriv itself cannot be started.
    await once(child, "spawn");
    const number = await readDisplayNumber(child.stdio[3], () => said);
    child.stdio[3].destroy();
    return {
      display: `:${number}`,
      stop: async () => {
        process.off("exit", stopAtExit);
        await stop();
      },
    };
  } catch (error) {
    process.off("exit", stopAtExit);
    await stop();
    throw new Error(`could not start Xvfb (Debian: apt-get install xvfb): ${error.message}`);
  }
}
