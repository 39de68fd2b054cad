// SPDX-License-Identifier: MIT
// Works out each operand's files and the conflicts between them.
#include "tuqz_plan.h"

#include <cerrno>
#include <string>
#include <unordered_map>
#include <vector>

#include "files.h"
#include "platform.h"
#include "tuqz_names.h"

namespace tuqz {
namespace {

bool name_exists(const std::string& name) {
  tuq::FileState state;
  return tuq::files_name_state(name.c_str(), state) || errno != ENOENT;
}

// A key: its kind ('n' a name, 'f' a file), the identity, and for a name its last component.
std::string key_of(char kind, const tuq::FileId& id, const std::string& last) {
  std::string key(1, kind);
  key.append(std::to_string(id.volume)).append(":").append(std::to_string(id.index));
  if (kind == 'n') key.append("/").append(last);
  return key;
}

// The keys of a name: the name itself (its directory's identity and its last component) and,
// when it exists, the file it leads to.
void add_keys(const std::string& name, std::vector<std::string>& keys) {
  const size_t slash = name.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : name.substr(0, slash);
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  tuq::FileId id;
  if (tuq::platform_file_id(directory.c_str(), id)) keys.push_back(key_of('n', id, last));
  if (tuq::platform_file_id(name.c_str(), id)) keys.push_back(key_of('f', id, ""));
}

}  // namespace

std::vector<Planned> plan_operands(const Options& options,
                                   const std::vector<std::string>& operands) {
  std::vector<Planned> plan(operands.size());
  for (size_t i = 0; i < operands.size(); ++i) {
    Planned& p = plan[i];
    p.operand = operands[i];
    p.input = operands[i];
    if (p.input == "-") continue;
    // Restoring a name that does not exist tries NAME.SUFFIX, as gzip does.
    if (options.mode != Mode::COMPRESS && !ends_with(p.input, options.suffix) &&
        !name_exists(p.input) && name_exists(p.input + options.suffix)) {
      p.input += options.suffix;
    }
    if (!writes_file(options)) continue;
    // A file that is skipped for its suffix writes nothing.
    if (options.mode == Mode::COMPRESS && !options.force && ends_with(p.input, options.suffix)) {
      continue;
    }
    p.output = output_name_for(options, p.input);
  }
  if (!writes_file(options)) return plan;

  std::vector<std::vector<std::string>> inputs(plan.size());
  std::vector<std::vector<std::string>> outputs(plan.size());
  for (size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].output.empty()) continue;
    add_keys(plan[i].input, inputs[i]);
    add_keys(plan[i].output, outputs[i]);
  }
  // Two operands with one output name: the later one goes. (Two output names may well lead to
  // one old file: each is replaced on its own.)
  std::unordered_map<std::string, size_t> producer;
  for (size_t i = 0; i < plan.size(); ++i) {
    for (const std::string& key : outputs[i]) {
      const auto at = producer.find(key);
      if (key[0] != 'n' || at == producer.end()) continue;
      const std::string& other = plan[at->second].input;
      plan[i].refusal =
          shown(plan[i].input) == shown(other)
              ? shown(plan[i].input) + " is named twice -- ignored"
              : shown(plan[i].input) + " names the same file as " + shown(other) + " -- ignored";
      outputs[i].clear();
      break;
    }
    for (const std::string& key : outputs[i]) producer.emplace(key, i);
  }
  // An input that another operand writes, in whichever order they come.
  for (size_t i = 0; i < plan.size(); ++i) {
    if (!plan[i].refusal.empty()) continue;
    for (const std::string& key : inputs[i]) {
      const auto at = producer.find(key);
      if (at == producer.end() || at->second == i) continue;
      plan[i].refusal = shown(plan[i].input) + " will be the output of " +
                        shown(plan[at->second].input) + " -- ignored";
      break;
    }
  }
  // Whatever else two operands share (a file under two names), they do one after the other.
  std::unordered_map<std::string, size_t> last_user;
  for (size_t i = 0; i < plan.size(); ++i) {
    if (!plan[i].refusal.empty()) continue;
    for (const auto* keys : {&inputs[i], &outputs[i]}) {
      for (const std::string& key : *keys) {
        const auto [at, fresh] = last_user.emplace(key, i);
        if (!fresh && at->second != i) {
          plan[i].waits_for.push_back(at->second);
          at->second = i;
        }
      }
    }
  }
  return plan;
}

}  // namespace tuqz
