function mpc = dcline_storage
mpc.version = '2';
mpc.baseMVA = 100.0;
mpc.bus = [
1 3 0 0 0 0 1 1.0 0.0 100 1 1.1 0.9
2 1 1e2 -3.5e-1 0 0 1 1.0 -1.0E0 100 1 1.1 0.9
];
mpc.gen = [1 0 0 Inf -Inf 1 100 1 Inf -Inf 0 0 0 0 0 0 0 0 0 0 0];
mpc.branch = [1 2 0.1 0.4 0 100 100 100 0 0 1 -30 30 1.5 0.2 -1.4 -0.1];
mpc.dcline = [1 2 1 10 8.9 0 0 1.01 1 10 100 -100 100 -100 100 0 0];
mpc.storage = [2 0 0 10 5 5 5 0.9 0.9 1 0 0 0.01 0.02 0 0 1];
mpc.areas = [1 1];
