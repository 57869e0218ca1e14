# The benchmark instances, sourced by bench/run.sh and bench/threads.sh:
# prepare <instance> makes $work/<instance>/query.fa and text.fa (and, for
# the simulated ones, truth.tsv, with $tools_bin simulate) unless ready.
kleb=/usr/share/doc/kleborate/examples/data
ecoli=/usr/share/doc/bowtie/examples/genomes/NC_008253.fna.gz
declare -A sim_size=([sim250k]=250000 [sim1M]=1000000 [sim4M]=4000000)
declare -A sim_seed=([sim250k]=250 [sim1M]=1000 [sim4M]=4000)

prepare() {  # prepare <instance>
  local dir=$work/$1
  [ -f "$dir/ready" ] && return 0
  mkdir -p "$dir"
  case $1 in
    sim*) "$tools_bin" simulate "${sim_size[$1]}" "${sim_seed[$1]}" "$dir" ;;
    kp-ecoli)
      xz -dc "$kleb/Klebs_Kp1084.fna.xz" >"$dir/query.fa"
      gzip -dc "$ecoli" >"$dir/text.fa" ;;
    kp-kp)
      xz -dc "$kleb/Klebs_Kp1084.fna.xz" >"$dir/query.fa"
      xz -dc "$kleb/Klebs_HS11286.fna.xz" >"$dir/text.fa" ;;
  esac
  touch "$dir/ready"
}
