// Replays every file of a corpus folder through the fuzz target, then a fixed series of inputs
// derived from them (byte flips, cuts, splices), so a plain build checks the target quickly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    std::vector<std::vector<uint8_t>> corpus;
    for (int i = 1; i < argc; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            std::ifstream in(entry.path(), std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    if (corpus.empty())
        corpus.emplace_back();
    for (const auto& input : corpus)
        LLVMFuzzerTestOneInput(input.data(), input.size());

    // FUZZ_KEEP_LAST=FILE keeps each derived input there before it runs, so that a crash leaves it behind.
    const char* keepLast = std::getenv("FUZZ_KEEP_LAST");
    std::mt19937 random(20261216);
    constexpr int derivedInputs = 20000;
    for (int round = 0; round < derivedInputs; ++round) {
        std::vector<uint8_t> input = corpus[random() % corpus.size()];
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (random() % 4) {
            case 0:
                if (!input.empty())
                    input[random() % input.size()] = uint8_t(random());
                break;
            case 1:
                if (!input.empty())
                    input.resize(random() % input.size());
                break;
            case 2:
                input.insert(input.begin() + std::ptrdiff_t(input.empty() ? 0 : random() % input.size()),
                             uint8_t(random()));
                break;
            default: {
                const auto& other = corpus[random() % corpus.size()];
                input.insert(input.end(), other.begin(), other.end());
            }
            }
        }
        if (keepLast) {
            std::ofstream out(keepLast, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("replayed %zu corpus inputs and %d derived inputs\n", corpus.size(), derivedInputs);
    return 0;
}
