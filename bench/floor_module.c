/* The shared module the start-up floor loads, standing for an engine module. */
int zr_bench_floor_module_ready(void) { return 1; }
