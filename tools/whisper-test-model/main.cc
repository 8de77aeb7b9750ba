// whisper-test-model: writes a small, valid ggml speech model for whisper.cpp's `whisper-cli`
// whose decoder says one fixed sentence and then ends, whatever the audio. Test use only.
//
//   whisper-test-model --vocab FILE --out FILE [--size small|tiny] [--text TEXT] [--seed N]
//
// FILE for --vocab is a weightless English-only model of whisper.cpp (its
// models/for-tests-ggml-tiny.en.bin): its mel filters and vocabulary are copied, its
// hyper-parameters kept but for the sizes. The encoder gets random weights, so a run costs what
// a real model of that size costs; "tiny" has tiny.en's sizes (384 wide, 6 heads, 4 + 4 layers).
// Matrices are 16-bit floats, vectors 32-bit, as whisper.cpp's converter stores them.
//
// How the decoder speaks: every attention block's output projection is zero, so neither the
// audio nor the earlier tokens reach the residual stream, which holds only the embedding of the
// token just read. The tokens of the sentence (and the no-timestamps token that ends the prompt,
// and end-of-text) get embeddings along pairwise orthogonal, zero-mean directions; every other
// token embeds as zero. The first block's feed-forward layer has one unit per token of that
// chain: it fires only for its own token and adds a large multiple of the next token's
// direction. The final layer norm and the tied output projection then give the next token a
// logit of about 20 or more against 0 for the rest of the vocabulary, so greedy decoding walks
// the chain no-timestamps → sentence → end-of-text with log-probabilities near zero (no
// temperature fallback). Tokens of the sentence must be distinct for the chain to be a chain.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;  // "ggml"
// Special tokens of the English-only vocabulary (whisper.cpp numbers them after the text ones).
constexpr int kEndOfText = 50256;
constexpr int kNoTimestamps = 50362;
constexpr int kEnglishOnlyVocab = 51864;

struct Options {
  std::string vocab_path;
  std::string out_path;
  std::string size = "small";
  std::string text = " The quick brown fox jumps over the lazy dog.";
  std::uint64_t seed = 1;
};

struct Dims {
  int state, heads, audio_layers, text_layers;
};

struct Source {
  std::int32_t hparams[11];   // n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer,
                              // n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype
  std::string mel_and_vocab;  // the mel filter and vocabulary sections, as stored
  std::vector<std::string> tokens;
};

// --- reading the weightless model -------------------------------------------------------------

class Reader {
 public:
  explicit Reader(std::string bytes) : bytes_(std::move(bytes)) {}
  bool Read(void* out, std::size_t n) {
    if (pos_ + n > bytes_.size()) return false;
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  std::size_t pos() const { return pos_; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

std::optional<Source> ReadSource(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return std::nullopt;
  }
  Reader r(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  Source s;
  std::uint32_t magic = 0;
  if (!r.Read(&magic, 4) || magic != kMagic || !r.Read(s.hparams, sizeof s.hparams)) {
    error = path + " is not a ggml whisper model";
    return std::nullopt;
  }
  if (s.hparams[0] != kEnglishOnlyVocab) {
    error =
        path + " is not an English-only model (vocabulary of " + std::to_string(s.hparams[0]) + ")";
    return std::nullopt;
  }
  const std::size_t mel_start = r.pos();
  std::int32_t n_mel = 0, n_fft = 0, n_vocab = 0;
  std::vector<float> filters;
  bool ok = r.Read(&n_mel, 4) && r.Read(&n_fft, 4) && n_mel > 0 && n_fft > 0;
  if (ok) {
    filters.resize(static_cast<std::size_t>(n_mel) * n_fft);
    ok = r.Read(filters.data(), filters.size() * sizeof(float)) && r.Read(&n_vocab, 4) &&
         n_vocab > kEndOfText;
  }
  for (std::int32_t i = 0; ok && i < n_vocab; ++i) {
    std::uint32_t len = 0;
    ok = r.Read(&len, 4) && len < 1024;
    std::string token(len, '\0');
    ok = ok && r.Read(token.data(), len);
    s.tokens.push_back(std::move(token));
  }
  if (!ok) {
    error = path + " ends inside its mel filters or vocabulary";
    return std::nullopt;
  }
  s.mel_and_vocab = r.bytes().substr(mel_start, r.pos() - mel_start);
  return s;
}

// Greedy longest match over the text tokens: any split into vocabulary entries decodes to the
// same text, which is all the recogniser's output depends on.
std::optional<std::vector<int>> Tokenize(const std::vector<std::string>& tokens,
                                         const std::string& text) {
  std::map<std::string, int> ids;
  std::size_t longest = 0;
  for (int id = 0; id < kEndOfText; ++id) {
    if (tokens[id].empty()) continue;
    ids.emplace(tokens[id], id);
    longest = std::max(longest, tokens[id].size());
  }
  std::vector<int> out;
  for (std::size_t pos = 0; pos < text.size();) {
    bool found = false;
    for (std::size_t len = std::min(longest, text.size() - pos); len > 0; --len) {
      auto it = ids.find(text.substr(pos, len));
      if (it == ids.end()) continue;
      out.push_back(it->second);
      pos += len;
      found = true;
      break;
    }
    if (!found) return std::nullopt;
  }
  return out;
}

// --- writing ----------------------------------------------------------------------------------

std::uint16_t ToHalf(float value) {
  std::uint32_t f;
  std::memcpy(&f, &value, 4);
  const std::uint32_t sign = (f >> 16) & 0x8000u;
  const int exponent = static_cast<int>((f >> 23) & 0xff) - 127 + 15;
  std::uint32_t mantissa = f & 0x7fffffu;
  if (exponent <= 0) {  // too small for a normal half: a subnormal or zero
    if (exponent < -10) return static_cast<std::uint16_t>(sign);
    mantissa |= 0x800000u;
    const int shift = 14 - exponent;
    std::uint32_t half = mantissa >> shift;
    if ((mantissa >> (shift - 1)) & 1u) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7c00u);  // never reached here
  std::uint32_t half = sign | (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
  if (mantissa & 0x1000u) ++half;  // round half up; carries into the exponent as it should
  return static_cast<std::uint16_t>(half);
}

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed * 0x9e3779b97f4a7c15ull + 1) {}
  // Uniform in [-1, 1).
  float Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<float>(state_ >> 40) / static_cast<float>(1u << 23) - 1.0f;
  }

 private:
  std::uint64_t state_;
};

class ModelWriter {
 public:
  explicit ModelWriter(std::ofstream& out) : out_(out) {}

  template <typename T>
  void Put(const T& value) {
    out_.write(reinterpret_cast<const char*>(&value), sizeof value);
  }

  // One tensor: ne[0] is the fastest-running dimension, as ggml counts them.
  void Tensor(const std::string& name, const std::vector<int>& ne, const std::vector<float>& data,
              bool half) {
    Put<std::int32_t>(static_cast<std::int32_t>(ne.size()));
    Put<std::int32_t>(static_cast<std::int32_t>(name.size()));
    Put<std::int32_t>(half ? 1 : 0);
    for (int n : ne) Put<std::int32_t>(n);
    out_.write(name.data(), static_cast<std::streamsize>(name.size()));
    if (half) {
      std::vector<std::uint16_t> halves(data.size());
      std::transform(data.begin(), data.end(), halves.begin(), ToHalf);
      out_.write(reinterpret_cast<const char*>(halves.data()),
                 static_cast<std::streamsize>(halves.size() * 2));
    } else {
      out_.write(reinterpret_cast<const char*>(data.data()),
                 static_cast<std::streamsize>(data.size() * 4));
    }
  }

 private:
  std::ofstream& out_;
};

std::vector<float> Filled(std::size_t n, float value) { return std::vector<float>(n, value); }

std::vector<float> RandomMatrix(Random& random, std::size_t fan_in, std::size_t n) {
  // Unit output variance for unit input variance keeps the activations in half range.
  const float scale = std::sqrt(3.0f / static_cast<float>(fan_in));
  std::vector<float> out(n);
  for (float& v : out) v = random.Next() * scale;
  return out;
}

void WriteLayerNorm(ModelWriter& w, const std::string& prefix, int state) {
  w.Tensor(prefix + ".weight", {state}, Filled(state, 1.0f), false);
  w.Tensor(prefix + ".bias", {state}, Filled(state, 0.0f), false);
}

// Query, key and value of random weights; the output projection `out` as given.
void WriteAttention(ModelWriter& w, Random& random, const std::string& prefix, int state,
                    const std::vector<float>& out_weight) {
  const std::size_t square = static_cast<std::size_t>(state) * state;
  w.Tensor(prefix + ".query.weight", {state, state}, RandomMatrix(random, state, square), true);
  w.Tensor(prefix + ".query.bias", {state}, Filled(state, 0.0f), false);
  w.Tensor(prefix + ".key.weight", {state, state}, RandomMatrix(random, state, square), true);
  w.Tensor(prefix + ".value.weight", {state, state}, RandomMatrix(random, state, square), true);
  w.Tensor(prefix + ".value.bias", {state}, Filled(state, 0.0f), false);
  w.Tensor(prefix + ".out.weight", {state, state}, out_weight, true);
  w.Tensor(prefix + ".out.bias", {state}, Filled(state, 0.0f), false);
}

void WriteEncoder(ModelWriter& w, Random& random, const Source& s, const Dims& d) {
  const int n = d.state, ctx = s.hparams[1], mels = s.hparams[9];
  const std::size_t square = static_cast<std::size_t>(n) * n;
  std::vector<float> position(static_cast<std::size_t>(n) * ctx);
  for (float& v : position) v = random.Next() * 0.1f;
  w.Tensor("encoder.positional_embedding", {n, ctx}, position, false);
  w.Tensor("encoder.conv1.weight", {3, mels, n},
           RandomMatrix(random, std::size_t{3} * mels, 3ull * mels * n), true);
  w.Tensor("encoder.conv1.bias", {1, n}, Filled(n, 0.0f), false);
  w.Tensor("encoder.conv2.weight", {3, n, n}, RandomMatrix(random, std::size_t{3} * n, 3 * square),
           true);
  w.Tensor("encoder.conv2.bias", {1, n}, Filled(n, 0.0f), false);
  WriteLayerNorm(w, "encoder.ln_post", n);
  for (int i = 0; i < d.audio_layers; ++i) {
    const std::string block = "encoder.blocks." + std::to_string(i);
    WriteLayerNorm(w, block + ".attn_ln", n);
    WriteAttention(w, random, block + ".attn", n, RandomMatrix(random, n, square));
    WriteLayerNorm(w, block + ".mlp_ln", n);
    w.Tensor(block + ".mlp.0.weight", {n, 4 * n}, RandomMatrix(random, n, 4 * square), true);
    w.Tensor(block + ".mlp.0.bias", {4 * n}, Filled(std::size_t{4} * n, 0.0f), false);
    w.Tensor(block + ".mlp.2.weight", {4 * n, n},
             RandomMatrix(random, std::size_t{4} * n, 4 * square), true);
    w.Tensor(block + ".mlp.2.bias", {n}, Filled(n, 0.0f), false);
  }
}

// chain[j] is followed by chain[j + 1]; the last entry (end-of-text) is followed by nothing.
void WriteDecoder(ModelWriter& w, Random& random, const Source& s, const Dims& d,
                  const std::vector<int>& chain) {
  const int n = d.state, vocab = s.hparams[0], ctx = s.hparams[5], hidden = 4 * n;
  const std::size_t square = static_cast<std::size_t>(n) * n;
  constexpr float kEmbedding = 2.0f;  // the size of a chain token's embedding entries
  constexpr float kFiring = 6.0f;     // a unit's pre-activation: +6 for its token, -6 for others
  constexpr float kNext = 8.0f;       // how much of the next token's direction a unit adds
  // Direction j: +1 at 2j, -1 at 2j + 1 (zero mean, so layer norm keeps it). After layer norm
  // a chain token's embedding reads sqrt(n / 2) at those two places.
  const float norm = std::sqrt(static_cast<float>(n) / 2.0f);

  std::vector<float> embedding(static_cast<std::size_t>(n) * vocab, 0.0f);
  for (std::size_t j = 0; j < chain.size(); ++j) {
    float* row = &embedding[static_cast<std::size_t>(chain[j]) * n];
    row[2 * j] = kEmbedding;
    row[2 * j + 1] = -kEmbedding;
  }
  w.Tensor("decoder.positional_embedding", {n, ctx},
           Filled(static_cast<std::size_t>(n) * ctx, 0.0f), false);
  w.Tensor("decoder.token_embedding.weight", {n, vocab}, embedding, true);
  WriteLayerNorm(w, "decoder.ln", n);

  const std::vector<float> zero_square(square, 0.0f);
  for (int i = 0; i < d.text_layers; ++i) {
    const std::string block = "decoder.blocks." + std::to_string(i);
    WriteLayerNorm(w, block + ".attn_ln", n);
    WriteAttention(w, random, block + ".attn", n, zero_square);
    WriteLayerNorm(w, block + ".cross_attn_ln", n);
    WriteAttention(w, random, block + ".cross_attn", n, zero_square);
    WriteLayerNorm(w, block + ".mlp_ln", n);
    std::vector<float> up = RandomMatrix(random, n, static_cast<std::size_t>(hidden) * n);
    std::vector<float> up_bias(hidden, 0.0f);
    std::vector<float> down(static_cast<std::size_t>(n) * hidden, 0.0f);
    if (i == 0) {
      for (std::size_t j = 0; j + 1 < chain.size(); ++j) {
        float* unit = &up[j * n];  // unit j reads direction j
        std::fill(unit, unit + n, 0.0f);
        unit[2 * j] = kFiring / norm;
        unit[2 * j + 1] = -kFiring / norm;
        up_bias[j] = -kFiring;
        // Output dimensions 2(j+1) and 2(j+1)+1 take +/- kNext per unit of firing.
        down[(2 * (j + 1)) * hidden + j] = kNext / kFiring;
        down[(2 * (j + 1) + 1) * hidden + j] = -kNext / kFiring;
      }
    }
    w.Tensor(block + ".mlp.0.weight", {n, hidden}, up, true);
    w.Tensor(block + ".mlp.0.bias", {hidden}, up_bias, false);
    w.Tensor(block + ".mlp.2.weight", {hidden, n}, down, true);
    w.Tensor(block + ".mlp.2.bias", {n}, Filled(n, 0.0f), false);
  }
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (arg == "--vocab")
      o.vocab_path = value;
    else if (arg == "--out")
      o.out_path = value;
    else if (arg == "--size")
      o.size = value;
    else if (arg == "--text")
      o.text = value;
    else if (arg == "--seed")
      o.seed = std::stoull(value);
    else
      return std::nullopt;
  }
  if (o.vocab_path.empty() || o.out_path.empty() || (o.size != "small" && o.size != "tiny"))
    return std::nullopt;
  return o;
}

int Fail(const std::string& message) {
  std::cerr << "whisper-test-model: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = ParseOptions(argc, argv);
  if (!options) {
    return Fail(
        "usage: whisper-test-model --vocab FILE --out FILE [--size small|tiny] [--text TEXT] "
        "[--seed N]");
  }
  std::string error;
  const auto source = ReadSource(options->vocab_path, error);
  if (!source) return Fail(error);
  const auto sentence = Tokenize(source->tokens, options->text);
  if (!sentence || sentence->empty()) return Fail("the text cannot be spelled with the vocabulary");

  std::vector<int> chain = {kNoTimestamps};
  chain.insert(chain.end(), sentence->begin(), sentence->end());
  chain.push_back(kEndOfText);
  if (std::set<int>(chain.begin(), chain.end()).size() != chain.size()) {
    return Fail("the text repeats a token; the decoder can only say each token once");
  }
  // Small: one block each way, 64 wide (one decoder block, not two: whisper.cpp takes a model
  // with two for a distilled one).
  const Dims dims = options->size == "tiny" ? Dims{384, 6, 4, 4} : Dims{64, 2, 1, 1};
  if (2 * chain.size() > static_cast<std::size_t>(dims.state))
    return Fail("the text is too long for this size");

  const std::string temp = options->out_path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return Fail("cannot write " + temp);
    ModelWriter w(out);
    Source header = *source;
    header.hparams[2] = header.hparams[6] = dims.state;
    header.hparams[3] = header.hparams[7] = dims.heads;
    header.hparams[4] = dims.audio_layers;
    header.hparams[8] = dims.text_layers;
    header.hparams[10] = 1;  // 16-bit floats
    w.Put(kMagic);
    for (std::int32_t v : header.hparams) w.Put(v);
    out.write(source->mel_and_vocab.data(),
              static_cast<std::streamsize>(source->mel_and_vocab.size()));
    Random random(options->seed);
    WriteEncoder(w, random, header, dims);
    WriteDecoder(w, random, header, dims, chain);
    out.close();
    if (!out) return Fail("cannot write " + temp);
  }
  if (std::rename(temp.c_str(), options->out_path.c_str()) != 0)
    return Fail("cannot rename " + temp);
  return 0;
}
