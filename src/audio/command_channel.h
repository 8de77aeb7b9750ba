// CommandChannel: an unbounded one-way channel of AudioCommand values between the recorder (the
// sending end) and its capture thread (the receiving end). When the sender is destroyed the
// channel counts as disconnected; messages sent before that are still received first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace talvex::audio {

enum class AudioCommand { kStop };

enum class ReceiveStatus { kCommand, kTimeout, kDisconnected };

namespace internal {
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<AudioCommand> queue;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace internal

class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<internal::ChannelState> state)
      : state_(std::move(state)) {}
  CommandReceiver(CommandReceiver&&) = default;
  ~CommandReceiver();

  // Waits up to `timeout` for a command. Any thread, one at a time.
  ReceiveStatus Receive(std::chrono::milliseconds timeout, AudioCommand& command);

 private:
  std::shared_ptr<internal::ChannelState> state_;
};

class CommandSender {
 public:
  explicit CommandSender(std::shared_ptr<internal::ChannelState> state)
      : state_(std::move(state)) {}
  CommandSender(CommandSender&&) = default;
  // Disconnects the channel this sender held before taking the other one.
  CommandSender& operator=(CommandSender&& other) noexcept;
  ~CommandSender();  // disconnects the channel

  // False when the receiving end is gone.
  bool Send(AudioCommand command);

 private:
  void Disconnect();
  std::shared_ptr<internal::ChannelState> state_;
};

struct CommandChannel {
  CommandSender sender;
  CommandReceiver receiver;
};

CommandChannel MakeCommandChannel();

}  // namespace talvex::audio
