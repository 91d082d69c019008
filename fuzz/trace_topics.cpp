// Trace configuration values as a registry could hold them: the input is split at NUL bytes into
// Level, FileName, Topics, DebugView, FileLenMax and Dynamic (missing parts are missing values).
// The topic list alone is also applied twice (the result must not change) and flag 0 stays on.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/trace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);

    COposTrace topics;
    topics.SetTopics(input);
    uint8_t once[kTraceTopicCount];
    for (int t = 0; t < kTraceTopicCount; ++t)
        once[t] = topics.TopicOn(t);
    topics.SetTopics(input);
    for (int t = 0; t < kTraceTopicCount; ++t)
        if (topics.TopicOn(t) != static_cast<bool>(once[t]))
            abort();
    if (!topics.TopicOn(0))
        abort();
    (void)topics.TopicsText();

    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= input.size(); ++i) {
        if (i == input.size() || input[i] == '\0') {
            parts.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    }
    TraceConfigValues v;
    std::optional<std::string>* fields[] = {&v.level,     &v.fileName,   &v.topics,
                                            &v.debugView, &v.fileLenMax, &v.dynamic};
    for (size_t i = 0; i < parts.size() && i < 6; ++i)
        *fields[i] = parts[i];
    COposTrace trace;
    const int r = trace.ApplyTraceConfig(v);
    if (r != 0 && r != -2 && r != -3)
        abort();
    if (r != 0 && (trace.Level() != 0 || trace.IsConfigured() || !trace.FileName().empty()))
        abort();
    // a line through whatever the values selected (no file is open: debugger output only)
    Trace(&trace, T_Dev_prt, 1, " Dev_Ptr        [%9ld] : fuzz %s\n", __LINE__, parts[0]);
    TraceText(&trace, "%s\n", input);
    (void)COposTrace::RotatedName(v.fileName ? *v.fileName : input);
    return 0;
}
