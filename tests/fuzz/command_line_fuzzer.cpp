// The command line on any arguments (the input's parts between NUL bytes,
// after the program's name): every option, Qt's own among them, and every
// colour argument. It must never crash or leak; it ends with 0 or 2 or
// asks for a window or a batch, never both; and a colour is either read or
// refused with a reason.
//
//   command_line_fuzzer -close_fd_mask=3 -max_total_time=60 corpus/ ../tests/fuzz/corpus/command_line

#include "batch/TBatchJob.h"
#include "batch/TCommandLine.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> parts { "fuellfarbe" };
    std::string part;
    for (std::size_t i = 0; i < size && parts.size() < 64; ++i) {
        if (data[i] == 0) {
            parts.push_back(part);
            part.clear();
        } else {
            part += static_cast<char>(data[i]);
        }
    }
    if (parts.size() < 64)
        parts.push_back(part);
    std::vector<char*> arguments;
    for (std::string& argument : parts)
        arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    const TCommandLine line = ReadCommandLine(static_cast<int>(parts.size()), arguments.data());
    if (line.ExitCode && *line.ExitCode != 0 && *line.ExitCode != 2)
        std::abort();
    if (line.ExitCode && line.Batch)
        std::abort();
    if (line.Batch && (line.Batch->Inputs.isEmpty() || line.Batch->Steps.empty()))
        std::abort();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        QString problem;
        const std::optional<TColor> colour = ColourFromArgument(QString::fromLocal8Bit(parts[i].c_str()), problem);
        if (colour.has_value() == !problem.isEmpty())
            std::abort();
    }
    return 0;
}
