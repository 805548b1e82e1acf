# batch_scale.gnuplot - the cost of the client's batches against their operands, from
# the data bench/run_client_scale_bench.sh writes (columns: operands, then seconds of
# put, get, mkdir and rm). Called with datafile and output set:
#   gnuplot -e "datafile='...'; output='...'" batch_scale.gnuplot
set terminal pngcairo size 900,560 font ",11"
set output output
set title "qmx560 batches on the simulated player (unpaced): time against operands"
set xlabel "operands in one run"
set ylabel "seconds (whole program)"
set key top left
set grid
set xrange [0:*]
set yrange [0:*]
plot datafile using 1:2 with linespoints title "put (files)", \
     datafile using 1:3 with linespoints title "get (files)", \
     datafile using 1:4 with linespoints title "mkdir (directories)", \
     datafile using 1:5 with linespoints title "rm (files)"
