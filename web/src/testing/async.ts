// Timing helpers of the view tests.
import { act } from '@testing-library/react';

// A promise whose answer the test gives later, for a command that is still in flight; `T` is the
// command's answer.
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets the fake bridge's answers and the view's handlers run to their end.
export const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));
