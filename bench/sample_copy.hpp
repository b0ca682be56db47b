#pragma once
// The tightest copy of a recording's decoded samples, the reference of the loaders: every sample
// buffer (values, own times, the time base) copied a buffer per task on every processor.
#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "recording/data.hpp"
#include "system/big_alloc.hpp"
#include "system/file_bytes.hpp"
#include "system/pool.hpp"

namespace bench {

inline std::vector<const std::vector<double>*> sample_buffers(const Recording& rec) {
    std::vector<const std::vector<double>*> out;
    for (const Channel& c : rec.channels) {
        out.push_back(&c.values);
        if (c.times) out.push_back(&*c.times);
    }
    out.push_back(&rec.time);
    return out;
}

// `from` copied into `to`: with `fresh`, into new buffers as the loaders' final ones are (reserved
// in a row, huge pages advised over them, each mapped by the thread that fills it); else into the
// buffers `to` already holds at their sizes.
inline void copy_samples(const std::vector<const std::vector<double>*>& from,
                         std::vector<std::vector<double>>& to, bool fresh) {
    if (fresh) {
        const sys::platform::OwnMappings own_mappings;
        to.assign(from.size(), {});
        std::vector<std::pair<const void*, std::size_t>> buffers;
        for (std::size_t k = 0; k < from.size(); ++k) {
            to[k].reserve(from[k]->size());
            buffers.emplace_back(to[k].data(), from[k]->size() * sizeof(double));
        }
        sys::platform::advise_huge_pages(std::move(buffers));
    }
    sys::base::run_pooled_tasks(from.size(), std::max(1u, std::thread::hardware_concurrency()),
                                [&](std::size_t k) {
                                    if (fresh) sys::platform::resize_populated(to[k], from[k]->size());
                                    std::copy(from[k]->begin(), from[k]->end(), to[k].begin());
                                });
}

}  // namespace bench
