/*
 * Supplies the TREC templates with their configuration type, angle constants, thread count and
 * process-wide worker pool.
 */
#pragma once
// Instantiation policy of the TREC templates in libtarrow.

#include <ozk/TrecConf.h>
#include <ozk/WorkerPool.h>

namespace ozk {

struct TarrowPolicy {
    using Conf = TrecConf;
    static constexpr double pi = 3.141592653589793;
    static constexpr double half_pi = 1.5707963267948966;
    static constexpr double three_half_pi = 4.71238898038469;
    static constexpr double two_pi = 6.283185307179586;
    // Compiles in the dimension checks of the correlator constructors.
    static constexpr bool check_preconditions = true;
    static int threadCount(const Conf& conf) { return conf.m_threads; }
    static detail::parallel::Workers* workers() { return &WorkerPool::shared(); }
};

} // namespace ozk
