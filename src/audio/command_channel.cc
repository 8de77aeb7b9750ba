/*
 * Both ends share one mutex-guarded state, and each clears its own alive flag on destruction,
 * which is how the other learns that it has gone.
 */
#include "audio/command_channel.h"

namespace talvex::audio {

CommandChannel MakeCommandChannel() {
  auto state = std::make_shared<internal::ChannelState>();
  return CommandChannel{CommandSender(state), CommandReceiver(state)};
}

CommandReceiver::~CommandReceiver() {
  // A moved-from receiver holds no state and must not mark the channel dead.
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
}

ReceiveStatus CommandReceiver::Receive(std::chrono::milliseconds timeout, AudioCommand& command) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, timeout,
                           [&] { return !state_->queue.empty() || !state_->sender_alive; });
  // The queue is tested before the flag: a stop sent just before the sender is destroyed leaves
  // both conditions true, and must come out as kCommand, not kDisconnected.
  if (!state_->queue.empty()) {
    command = state_->queue.front();
    state_->queue.pop_front();
    return ReceiveStatus::kCommand;
  }
  return state_->sender_alive ? ReceiveStatus::kTimeout : ReceiveStatus::kDisconnected;
}

CommandSender::~CommandSender() { Disconnect(); }

CommandSender& CommandSender::operator=(CommandSender&& other) noexcept {
  if (this != &other) {
    // Without this, a receiver on the old channel would keep timing out.
    Disconnect();
    state_ = std::move(other.state_);
  }
  return *this;
}

void CommandSender::Disconnect() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
  }
  state_->changed.notify_all();
}

bool CommandSender::Send(AudioCommand command) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(command);
  }
  state_->changed.notify_all();
  return true;
}

}  // namespace talvex::audio
