// The fake microphone's input for dictation tests: a mono 16-bit WAV of a voiced sound.

// The sample rate of speechWav's files, in Hz.
export const SPEECH_RATE = 16000;

// A voiced sound of `seconds`: a 140 Hz tone with its harmonics, in four syllables.
export function speechWav(seconds = 1) {
  const frames = Math.round(seconds * SPEECH_RATE);
  const data = Buffer.alloc(frames * 2);
  for (let i = 0; i < frames; i += 1) {
    const t = i / SPEECH_RATE;
    const syllable = Math.max(0, Math.sin((Math.PI * 4 * t) / seconds));
    let voice = 0;
    for (let h = 1; h <= 5; h += 1) voice += Math.sin(2 * Math.PI * 140 * h * t) / h;
    data.writeInt16LE(Math.round((0.4 * syllable * voice * 32767) / 2.3), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(SPEECH_RATE, 24);
  header.writeUInt32LE(SPEECH_RATE * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}
