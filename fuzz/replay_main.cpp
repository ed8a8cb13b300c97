// Driver for compilers without libFuzzer: runs the target on every file
// named on the command line, then on a fixed number of pseudo-random
// inputs (deterministic, so a failure repeats).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    int runs = 5000;
    std::vector<std::vector<char>> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-runs=", 0) == 0) {
            runs = std::atoi(arg.c_str() + 6);
            continue;
        }
        std::ifstream in(arg, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        seeds.push_back(bytes);
    }
    std::mt19937 gen(12345);
    // Bytes drawn mostly from the characters the parsers care about.
    const std::string alphabet = " 0123456789.-+,'\xff\xf1\xc3\xb1SPJANsapjn;\"{}[]:null";
    for (int i = 0; i < runs; ++i) {
        if (!seeds.empty() && i % 2 == 0) {
            // A seed with a few bytes changed, so that structured inputs
            // (JSON) are mostly well-formed and reach the checks behind the parser.
            std::vector<char> m = seeds[gen() % seeds.size()];
            const int edits = 1 + static_cast<int>(gen() % 4);
            for (int e = 0; e < edits && !m.empty(); ++e) {
                const size_t at = gen() % m.size();
                switch (gen() % 3) {
                    case 0:
                        m[at] = alphabet[gen() % alphabet.size()];
                        break;
                    case 1:
                        m.insert(m.begin() + static_cast<long>(at), alphabet[gen() % alphabet.size()]);
                        break;
                    default:
                        m.erase(m.begin() + static_cast<long>(at));
                        break;
                }
            }
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(m.data()), m.size());
            continue;
        }
        std::vector<uint8_t> buf(gen() % 200);
        for (auto& b : buf) {
            b = (gen() % 4 == 0) ? static_cast<uint8_t>(gen())
                                 : static_cast<uint8_t>(alphabet[gen() % alphabet.size()]);
        }
        LLVMFuzzerTestOneInput(buf.data(), buf.size());
    }
    std::printf("%d inputs ran\n", runs);
    return 0;
}
